<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>QObject</name>
    <message>
        <source>MessageBox_Title_Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Device_Insert</source>
        <translation>偵測到 UKey 插入</translation>
    </message>
    <message>
        <source>Device_Remove</source>
        <translation>偵測到 UKey 拔出</translation>
    </message>
</context>
<context>
    <name>Dialog_Cert_Viewer</name>
    <message>
        <source>CertViewer</source>
        <translation>憑證檢視</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>憑證資訊</translation>
    </message>
    <message>
        <source>close</source>
        <translation>關閉</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>Certificate Field</source>
        <translation>憑證欄位</translation>
    </message>
    <message>
        <source>Field Value</source>
        <translation>欄位值</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序號</translation>
    </message>
    <message>
        <source>Signature Algorithm</source>
        <translation>簽章演算法</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>簽發者</translation>
    </message>
    <message>
        <source>Effective Date</source>
        <translation>生效日期</translation>
    </message>
    <message>
        <source>Expiry Date</source>
        <translation>到期日期</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>主體</translation>
    </message>
    <message>
        <source>Detail Public Key Info</source>
        <translation>公開金鑰資訊</translation>
    </message>
</context>
</TS>
