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
</TS>
