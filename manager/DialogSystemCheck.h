// The system check: a table of the operating system, the processor
// architecture, whether the device daemon runs, and the remaining PIN tries
// of each key the key manager knows. Gathered once, while it is built.
#pragma once

#include <QDialog>

#include <memory>

class Ui_Dialog_System_Check;

class Dialog_System_Check : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog_System_Check(QWidget* parent = nullptr);
    ~Dialog_System_Check() override;

    // How long the process list may take; a "ps" that has not ended by then
    // is stopped and the daemon counts as not started.
    static constexpr int kProcessListWaitMs = 5000;

private slots:
    void on_pushButton_ok_clicked();

private:
    bool daemonRuns();
    void addRow(const QString& name, const QString& value);

    std::unique_ptr<Ui_Dialog_System_Check> ui;
};
