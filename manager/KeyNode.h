// What the key operations read from the key tree: the selected node, the key
// node it stands for, and a key node's device name and serial number. The
// operations copy these before any dialog or message box, because an update
// pass queued meanwhile may rebuild the tree while the box is open.
#pragma once

#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

// The first selected node, or null.
QTreeWidgetItem* firstSelectedNode(const QTreeWidget* tree);
// The node itself for a key node, its parent for a certificate node.
QTreeWidgetItem* keyNodeOf(QTreeWidgetItem* node);
// The device name a key node carries (column-0 user data).
QString deviceNameOf(const QTreeWidgetItem* keyNode);
// The serial number in a key node's text "<label>(<serial>)": the text
// between the first '(' and the next ')', empty when there is none.
QString serialOfKeyNode(const QTreeWidgetItem* keyNode);
// The device name of the key of the first selected node, empty when nothing
// is selected.
QString selectedDeviceName(const QTreeWidget* tree);
