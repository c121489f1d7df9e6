// The test's side of the shared slot table: maps the table the daemon
// created, reads slot records and takes change notices as a registered
// process, through the same common runtime the key manager uses.
#pragma once

#include <QByteArray>
#include <QString>

class SlotTableView
{
public:
    struct Slot
    {
        unsigned int result = 0; // 0 present, 0x1004 no key, else an error
        QByteArray deviceName;
        QByteArray serialNumber; // 16 bytes
        QString label;
    };

    SlotTableView() = default;
    ~SlotTableView();
    SlotTableView(const SlotTableView&) = delete;
    SlotTableView& operator=(const SlotTableView&) = delete;

    // Maps the current table and claims a process record; false when there is
    // no table or no free record.
    bool attach();
    void detach();

    Slot slot(int slotID) const;
    // The notice waiting for this process: the slot, or -1 for none.
    int pendingNotice() const;
    // Takes the waiting notice; false when none could be taken.
    bool takeNotice(int* kind, int* slotID);
    // The table object's inode, to tell a replaced table from the same one.
    static quint64 tableInode();

private:
    bool m_attached = false;
};
