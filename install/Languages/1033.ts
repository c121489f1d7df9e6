<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>MessageBox_Title_Notice</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>Device_Insert</source>
        <translation>A UKey has been inserted.</translation>
    </message>
    <message>
        <source>Device_Remove</source>
        <translation>A UKey has been removed.</translation>
    </message>
    <message>
        <source>Product_Name</source>
        <translation>UKey Manager</translation>
    </message>
    <message>
        <source>Main_Window_Action</source>
        <translation>Main Window</translation>
    </message>
    <message>
        <source>About_Action</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Quit_Action</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Enum_NotFoundDev</source>
        <translation>No UKey found. Please insert your UKey.</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>UKeyMainWindow</name>
    <message>
        <source>ZVUKeyManagerTools</source>
        <translation>UKey Manager</translation>
    </message>
    <message>
        <source>m_LoginWeb</source>
        <translation>Online Banking</translation>
    </message>
    <message>
        <source>m_ChangePin</source>
        <translation>Change PIN</translation>
    </message>
    <message>
        <source>m_ViewCert</source>
        <translation>View Certificate</translation>
    </message>
    <message>
        <source>m_TestSign</source>
        <translation>Signature Test</translation>
    </message>
    <message>
        <source>m_DownCert</source>
        <translation>Download Certificate</translation>
    </message>
    <message>
        <source>m_Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>m_UpgradeOnline</source>
        <translation>Online Upgrade</translation>
    </message>
    <message>
        <source>m_Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>m_SystemSetting</source>
        <translation>Options</translation>
    </message>
</context>
</TS>
