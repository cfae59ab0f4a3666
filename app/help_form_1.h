// The help window of Help > "Flash Help": what the two capture mechanisms of the meter do. Each
// menu click opens another one; it holds no program state and sends nothing to the meters.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace Brellan {

class Help_Form_1 : public QWidget {
    Q_OBJECT

public:
    explicit Help_Form_1(QWidget* parent = nullptr);

    // The help text: its lines joined by carriage return and line feed, no break after the last.
    static QString help_text();

    QPushButton* close_button = nullptr;
    QPlainTextEdit* main_tb = nullptr;

    void Help_Form_1_Shown();
    void close_button_Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool shown_once_ = false;
};

} // namespace Brellan
