// File > Publish to MQTT Broker...: the station feed's settings. OK checks them with the feed's own
// parser (URL, prefix, CA file) and, when publishing is on and they cannot work, names the cause in a
// message box through the window's dialogs and stays open. "Browse..." beside the CA file asks for the
// file through the same dialogs. The password box shows dots and starts empty: the remembered password
// is kept unless a new one is typed or "Forget password" is ticked.
#pragma once

#include "app/feed_preferences.h"

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace Brellan {

class dialogs;

class MqttDialog : public QDialog {
    Q_OBJECT

public:
    MqttDialog(const feed_preferences& current, bool has_password, dialogs& messages, QWidget* parent);

    // What the dialog holds now.
    feed_preferences preferences() const;
    // The password typed (empty: keep the remembered one, unless forget_password()).
    std::string typed_password() const;
    bool forget_password() const;

    QLineEdit* MqttUrlTB = nullptr;
    QLineEdit* MqttPrefixTB = nullptr;
    QLineEdit* MqttUserTB = nullptr;
    QLineEdit* MqttPasswordTB = nullptr;
    QCheckBox* MqttForgetPasswordCB = nullptr;
    QLineEdit* MqttCaFileTB = nullptr;
    QPushButton* MqttCaFileBrowseButton = nullptr; // asks for the CA file through the dialogs
    QComboBox* MqttQosCB = nullptr;
    QCheckBox* MqttPublishCB = nullptr;

    void accept() override;

private:
    // Asks for the CA file, starting in the folder of the one in the box; a choice replaces the box's
    // text, a cancel leaves it.
    void browse_for_ca_file();

    dialogs& messages_;
    bool has_password_;
};

} // namespace Brellan
