/*
 * Maps a tree selection to its key node and reads what that node carries: the device name from
 * column-0 user data, and the serial from its text.
 */
#include "KeyNode.h"

#include <QRegularExpression>
#include <QTreeWidget>

QTreeWidgetItem* firstSelectedNode(const QTreeWidget* tree)
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QTreeWidgetItem* keyNodeOf(QTreeWidgetItem* node)
{
    return node && node->parent() ? node->parent() : node;
}

QString deviceNameOf(const QTreeWidgetItem* keyNode)
{
    return keyNode ? keyNode->data(0, Qt::UserRole).toString() : QString();
}

QString serialOfKeyNode(const QTreeWidgetItem* keyNode)
{
    // Compiled once. The match is lazy, so "Key(12)(34)" gives "12", and a '(' with no later ')'
    // gives no match.
    static const QRegularExpression serial(QStringLiteral("\\((.*?)\\)"));
    if (!keyNode)
        return QString();
    const QRegularExpressionMatch m = serial.match(keyNode->text(0));
    return m.hasMatch() ? m.captured(1) : QString();
}

QString selectedDeviceName(const QTreeWidget* tree)
{
    return deviceNameOf(keyNodeOf(firstSelectedNode(tree)));
}
