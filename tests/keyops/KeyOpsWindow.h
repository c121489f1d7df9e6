// A main window under test for the key operations: the manager's fixture
// (slot table, simulated keys, private Config.ini) plus the UI extension's
// script and journal, the token kernel's count of open handles, and waits for
// update passes.
#pragma once

#include "../manager/ManagerFixture.h"

#include "UKeyMainWindow.h"
#include "ZVTokenExp_fundef.h"

#include <QDeadlineTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <dlfcn.h>

#include <memory>

namespace keyopstest
{

class KeyOpsWindow
{
public:
    // Starts the window as the program does; false when initDialog failed.
    bool start()
    {
        window = std::make_unique<UKeyMainWindow>();
        m_passes =
            std::make_unique<QSignalSpy>(window.get(), &UKeyMainWindow::signal_selectSpecifiedNode);
        return window->initDialog() == 0;
    }
    // Waits until `passes` update passes in all have reached the widgets.
    bool waitPasses(int passes)
    {
        QDeadlineTimer deadline(10000);
        while (m_passes->count() < passes && !deadline.hasExpired())
            QTest::qWait(10);
        // The spy counts at emission; the pass's queued slots run now.
        QCoreApplication::processEvents();
        return m_passes->count() == passes;
    }
    int passes() const { return m_passes->count(); }

    QTreeWidget* tree() const { return window->findChild<QTreeWidget*>("treeWidget"); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }
    QTreeWidgetItem* key(int i) const { return tree()->topLevelItem(i); }
    // Clicks a node as the user does: it becomes current and the click
    // handler runs.
    void click(QTreeWidgetItem* node)
    {
        tree()->setCurrentItem(node);
        emit tree()->itemClicked(node, 0);
    }

    std::unique_ptr<UKeyMainWindow> window;

private:
    std::unique_ptr<QSignalSpy> m_passes;
};

// Key handles opened and not yet closed in this process (token-kernel
// stand-in).
inline uint64_t openHandles()
{
    using Count = uint64_t (*)();
    auto count = reinterpret_cast<Count>(dlsym(g_hToken, "ZVSim_OpenHandleCount"));
    return count ? count() : ~0ULL;
}

} // namespace keyopstest
