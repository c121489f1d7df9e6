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
    <message>
        <source>Product_Name</source>
        <translation>UKey 管理工具</translation>
    </message>
    <message>
        <source>Main_Window_Action</source>
        <translation>主介面</translation>
    </message>
    <message>
        <source>About_Action</source>
        <translation>關於</translation>
    </message>
    <message>
        <source>Quit_Action</source>
        <translation>結束</translation>
    </message>
    <message>
        <source>Enum_NotFoundDev</source>
        <translation>未偵測到 UKey，請插入 UKey。</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>UKeyMainWindow</name>
    <message>
        <source>ZVUKeyManagerTools</source>
        <translation>UKey 管理工具</translation>
    </message>
    <message>
        <source>m_LoginWeb</source>
        <translation>登入網銀</translation>
    </message>
    <message>
        <source>m_ChangePin</source>
        <translation>修改密碼</translation>
    </message>
    <message>
        <source>m_ViewCert</source>
        <translation>檢視憑證</translation>
    </message>
    <message>
        <source>m_TestSign</source>
        <translation>簽章測試</translation>
    </message>
    <message>
        <source>m_DownCert</source>
        <translation>下載憑證</translation>
    </message>
    <message>
        <source>m_Format</source>
        <translation>格式化</translation>
    </message>
    <message>
        <source>m_UpgradeOnline</source>
        <translation>線上升級</translation>
    </message>
    <message>
        <source>m_Refresh</source>
        <translation>重新整理</translation>
    </message>
    <message>
        <source>m_SystemSetting</source>
        <translation>系統設定</translation>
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
