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
</context>
</TS>
