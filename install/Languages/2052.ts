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
    <message>
        <source>Product_Name</source>
        <translation>UKey 管理工具</translation>
    </message>
    <message>
        <source>Main_Window_Action</source>
        <translation>主界面</translation>
    </message>
    <message>
        <source>About_Action</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Quit_Action</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Enum_NotFoundDev</source>
        <translation>未检测到 UKey，请插入 UKey。</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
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
        <translation>登录网银</translation>
    </message>
    <message>
        <source>m_ChangePin</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>m_ViewCert</source>
        <translation>查看证书</translation>
    </message>
    <message>
        <source>m_TestSign</source>
        <translation>签名测试</translation>
    </message>
    <message>
        <source>m_DownCert</source>
        <translation>下载证书</translation>
    </message>
    <message>
        <source>m_Format</source>
        <translation>格式化</translation>
    </message>
    <message>
        <source>m_UpgradeOnline</source>
        <translation>在线升级</translation>
    </message>
    <message>
        <source>m_Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>m_SystemSetting</source>
        <translation>系统设置</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Enum_FoundDev</source>
        <translation>序列号 %s，密码剩余 %lu 次</translation>
    </message>
    <message>
        <source>DEV_Not_Have_Cert</source>
        <translation>UKey %s 中没有证书。</translation>
    </message>
    <message>
        <source>Pin_Not_Initialized</source>
        <translation>%s 仍为初始密码，请修改（剩余 %lu 次）</translation>
    </message>
    <message>
        <source>Pin_Locked_Notice</source>
        <translation>%s 密码已锁定（剩余 %lu 次）</translation>
    </message>
    <message>
        <source>Validate_Of_The_Certificate</source>
        <translation>证书有效期 %d-%d-%d 至 %d-%d-%d</translation>
    </message>
    <message>
        <source>Please_Select_Device</source>
        <translation>请先选择一个 UKey。</translation>
    </message>
    <message>
        <source>Cert_Download_Tips</source>
        <translation>将在浏览器中打开证书下载页面，是否继续？</translation>
    </message>
    <message>
        <source>Refresh_Success</source>
        <translation>刷新成功。</translation>
    </message>
    <message>
        <source>Pin_Locked</source>
        <translation>密码已锁定。</translation>
    </message>
    <message>
        <source>Format_Prompt_One</source>
        <translation>格式化将清除 UKey 中的全部证书和密钥，是否继续？</translation>
    </message>
    <message>
        <source>Format_Prompt_Two</source>
        <translation>确定格式化 UKey %s 吗？此操作无法撤销。</translation>
    </message>
    <message>
        <source>Continue_Formatting_Btn</source>
        <translation>继续</translation>
    </message>
    <message>
        <source>Confirm_Formatting_Btn</source>
        <translation>格式化</translation>
    </message>
    <message>
        <source>Set_Pin_Btn</source>
        <translation>设置密码</translation>
    </message>
    <message>
        <source>Device_Not_Set_Password</source>
        <translation>该 UKey 仍使用初始密码，是否现在设置新密码？</translation>
    </message>
    <message>
        <source>Format_Success</source>
        <translation>UKey 格式化成功，是否现在设置新密码？</translation>
    </message>
    <message>
        <source>InitToken_Needed</source>
        <translation>该 UKey 尚未初始化，请先格式化。</translation>
    </message>
    <message>
        <source>ChangePin_Success</source>
        <translation>密码修改成功，密码最多可重试 %d 次。</translation>
    </message>
    <message>
        <source>ChangePin_Failed</source>
        <translation>密码修改失败。</translation>
    </message>
    <message>
        <source>SignatureTest_Success</source>
        <translation>签名测试成功。</translation>
    </message>
    <message>
        <source>VerifyPin_Failed</source>
        <translation>密码验证失败。</translation>
    </message>
    <message>
        <source>SetPin_Failed</source>
        <translation>密码设置失败。</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>d_ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>SystemEquipmentInformation</source>
        <translation>系统设备信息</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>OSVersion</source>
        <translation>操作系统</translation>
    </message>
    <message>
        <source>ProcessorArchitecture</source>
        <translation>处理器架构</translation>
    </message>
    <message>
        <source>CurrentStateOfService</source>
        <translation>设备服务状态</translation>
    </message>
    <message>
        <source>The daemon has started</source>
        <translation>设备服务已启动</translation>
    </message>
    <message>
        <source>The daemon did not start</source>
        <translation>设备服务未启动</translation>
    </message>
    <message>
        <source>Password remaining retry attempts</source>
        <translation>密码剩余重试次数：%lu</translation>
    </message>
</context>
<context>
    <name>Dialog_About</name>
    <message>
        <source>Dialog</source>
        <translation>关于</translation>
    </message>
</context>
<context>
    <name>Dialog_System_Options</name>
    <message>
        <source>Dialog</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>d_ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>d_cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>d_systemCheck</source>
        <translation>系统检测</translation>
    </message>
    <message>
        <source>openWebPageAtStartup</source>
        <translation>插入 UKey 时打开网银页面</translation>
    </message>
</context>
<context>
    <name>Dialog_System_Check</name>
    <message>
        <source>Dialog</source>
        <translation>系统检测</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>确定</translation>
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
