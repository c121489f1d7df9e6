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
        <translation>Get Certificate</translation>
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
<context>
    <name>QObject</name>
    <message>
        <source>Enum_FoundDev</source>
        <translation>SN %s, PIN tries left: %lu</translation>
    </message>
    <message>
        <source>DEV_Not_Have_Cert</source>
        <translation>UKey %s holds no certificate.</translation>
    </message>
    <message>
        <source>Pin_Not_Initialized</source>
        <translation>%s has its initial PIN, please change it (%lu tries)</translation>
    </message>
    <message>
        <source>Pin_Locked_Notice</source>
        <translation>The PIN of %s is locked (%lu tries)</translation>
    </message>
    <message>
        <source>Validate_Of_The_Certificate</source>
        <translation>Valid from %d-%d-%d to %d-%d-%d</translation>
    </message>
    <message>
        <source>Please_Select_Device</source>
        <translation>Please select a UKey first.</translation>
    </message>
    <message>
        <source>Cert_Download_Tips</source>
        <translation>The certificate download page will open in your browser. Continue?</translation>
    </message>
    <message>
        <source>Refresh_Success</source>
        <translation>The key list is being refreshed.</translation>
    </message>
    <message>
        <source>Pin_Locked</source>
        <translation>The PIN is locked.</translation>
    </message>
    <message>
        <source>Format_Prompt_One</source>
        <translation>Formatting erases every certificate and key on the UKey. Continue?</translation>
    </message>
    <message>
        <source>Format_Prompt_Two</source>
        <translation>Format UKey %s now? This cannot be undone.</translation>
    </message>
    <message>
        <source>Continue_Formatting_Btn</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Confirm_Formatting_Btn</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Set_Pin_Btn</source>
        <translation>Set PIN</translation>
    </message>
    <message>
        <source>Device_Not_Set_Password</source>
        <translation>This UKey still has its initial PIN. Set a new PIN now?</translation>
    </message>
    <message>
        <source>Format_Success</source>
        <translation>The UKey was formatted. Set a new PIN now?</translation>
    </message>
    <message>
        <source>InitToken_Needed</source>
        <translation>This UKey is not initialised; please format it first.</translation>
    </message>
    <message>
        <source>ChangePin_Success</source>
        <translation>The PIN was changed; it allows %d tries.</translation>
    </message>
    <message>
        <source>ChangePin_Failed</source>
        <translation>Changing the PIN failed.</translation>
    </message>
    <message>
        <source>SignatureTest_Success</source>
        <translation>The signature test passed.</translation>
    </message>
    <message>
        <source>VerifyPin_Failed</source>
        <translation>PIN verification failed.</translation>
    </message>
    <message>
        <source>SetPin_Failed</source>
        <translation>Setting the PIN failed.</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>d_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>SystemEquipmentInformation</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>OSVersion</source>
        <translation>OS version</translation>
    </message>
    <message>
        <source>ProcessorArchitecture</source>
        <translation>CPU architecture</translation>
    </message>
    <message>
        <source>CurrentStateOfService</source>
        <translation>Device service</translation>
    </message>
    <message>
        <source>The daemon has started</source>
        <translation>The device service is running</translation>
    </message>
    <message>
        <source>The daemon did not start</source>
        <translation>The device service is not running</translation>
    </message>
    <message>
        <source>Password remaining retry attempts</source>
        <translation>PIN tries left: %lu</translation>
    </message>
</context>
<context>
    <name>Dialog_About</name>
    <message>
        <source>Dialog</source>
        <translation>About</translation>
    </message>
</context>
<context>
    <name>Dialog_System_Options</name>
    <message>
        <source>Dialog</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>d_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>d_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>d_systemCheck</source>
        <translation>Self-check</translation>
    </message>
    <message>
        <source>openWebPageAtStartup</source>
        <translation>Open bank page on insert</translation>
    </message>
</context>
<context>
    <name>Dialog_System_Check</name>
    <message>
        <source>Dialog</source>
        <translation>Self-check</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>Dialog_Cert_Viewer</name>
    <message>
        <source>CertViewer</source>
        <translation>Certificate</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Certificate details</translation>
    </message>
    <message>
        <source>close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>Certificate Field</source>
        <translation>Field</translation>
    </message>
    <message>
        <source>Field Value</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Signature Algorithm</source>
        <translation>Signed with</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Issuer</translation>
    </message>
    <message>
        <source>Effective Date</source>
        <translation>Valid from</translation>
    </message>
    <message>
        <source>Expiry Date</source>
        <translation>Valid until</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Detail Public Key Info</source>
        <translation>Public key</translation>
    </message>
</context>
</TS>
