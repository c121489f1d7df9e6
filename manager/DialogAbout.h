// The about box: logo, product name, the configured product version and
// copyright text. Modal, without buttons; Escape or the close button ends it.
#pragma once

#include <QDialog>

#include <memory>

class Ui_Dialog_About;

class Dialog_About : public QDialog
{
    Q_OBJECT
public:
    explicit Dialog_About(QWidget* parent = nullptr);
    ~Dialog_About() override;

private:
    std::unique_ptr<Ui_Dialog_About> ui;
};
