<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>MessageBox_Title_Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Device_Insert</source>
        <translation>检测到 UKey 插入</translation>
    </message>
    <message>
        <source>Device_Remove</source>
        <translation>检测到 UKey 拔出</translation>
    </message>
</context>
<context>
    <name>Dialog_Cert_Viewer</name>
    <message>
        <source>CertViewer</source>
        <translation>证书查看</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>证书信息</translation>
    </message>
    <message>
        <source>close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>Certificate Field</source>
        <translation>证书字段</translation>
    </message>
    <message>
        <source>Field Value</source>
        <translation>字段值</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序列号</translation>
    </message>
    <message>
        <source>Signature Algorithm</source>
        <translation>签名算法</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>颁发者</translation>
    </message>
    <message>
        <source>Effective Date</source>
        <translation>生效日期</translation>
    </message>
    <message>
        <source>Expiry Date</source>
        <translation>失效日期</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>使用者</translation>
    </message>
    <message>
        <source>Detail Public Key Info</source>
        <translation>公钥信息</translation>
    </message>
</context>
</TS>
