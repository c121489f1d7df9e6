// The processes below a whole-program test. The test process is the child
// subreaper of its tree (PR_SET_CHILD_SUBREAPER), so whatever a case started
// and left behind, however detached, ends up as its child.
#pragma once

#include <QList>

namespace ChildProcesses
{

// This process's children.
QList<qint64> list();

// Ends (SIGKILL) and reaps every child but those in keep, and the children
// that each of them hands back when it goes, until none is left. Returns the
// ids it ended, so that a case can tell that it left something running.
QList<qint64> endAllBut(const QList<qint64>& keep);

// Every process (this process's or not) whose executable is `program`, less
// those whose parent is one of them: a fork that has not run another program
// yet is no start of its own.
QList<qint64> running(const QString& program);

} // namespace ChildProcesses
