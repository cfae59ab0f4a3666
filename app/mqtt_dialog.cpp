#include "app/mqtt_dialog.h"

#include "app/dialogs.h"
#include "station_feed/topics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Brellan {

MqttDialog::MqttDialog(const feed_preferences& current, bool has_password, dialogs& messages, QWidget* parent)
    : QDialog(parent), messages_(messages), has_password_(has_password) {
    setObjectName(QStringLiteral("MqttDialog"));
    setWindowTitle(QStringLiteral("Publish to MQTT Broker"));
    auto* form = new QFormLayout;
    const auto add = [&](auto*& member, const char* name, const QString& caption) {
        member = new std::remove_reference_t<decltype(*member)>(this);
        member->setObjectName(QLatin1String(name));
        member->setAccessibleName(caption);
        form->addRow(caption, member);
    };
    add(MqttUrlTB, "MqttUrlTB", QStringLiteral("Broker URL"));
    MqttUrlTB->setPlaceholderText(QStringLiteral("mqtt://host:1883 or mqtts://host:8883"));
    MqttUrlTB->setText(current.url);
    add(MqttPrefixTB, "MqttPrefixTB", QStringLiteral("Topic prefix"));
    MqttPrefixTB->setPlaceholderText(QString::fromStdString(feed::default_prefix()));
    MqttPrefixTB->setText(current.prefix.isEmpty() ? QString::fromStdString(feed::default_prefix())
                                                   : current.prefix);
    add(MqttUserTB, "MqttUserTB", QStringLiteral("User name"));
    MqttUserTB->setText(current.user);
    add(MqttPasswordTB, "MqttPasswordTB", QStringLiteral("Password"));
    MqttPasswordTB->setEchoMode(QLineEdit::Password);
    if (has_password) {
        MqttPasswordTB->setPlaceholderText(QStringLiteral("(remembered; type to change)"));
    }
    MqttForgetPasswordCB = new QCheckBox(QStringLiteral("Forget the remembered password"), this);
    MqttForgetPasswordCB->setObjectName(QStringLiteral("MqttForgetPasswordCB"));
    MqttForgetPasswordCB->setEnabled(has_password);
    form->addRow(QString(), MqttForgetPasswordCB);
    add(MqttCaFileTB, "MqttCaFileTB", QStringLiteral("CA file (mqtts://)"));
    MqttCaFileTB->setPlaceholderText(QStringLiteral("the system's CAs"));
    MqttCaFileTB->setText(current.ca_file);
    add(MqttQosCB, "MqttQosCB", QStringLiteral("QoS"));
    MqttQosCB->addItems({QStringLiteral("0 (at most once)"), QStringLiteral("1 (at least once)")});
    MqttQosCB->setCurrentIndex(current.qos == 0 ? 0 : 1);
    MqttPublishCB = new QCheckBox(QStringLiteral("Publish"), this);
    MqttPublishCB->setObjectName(QStringLiteral("MqttPublishCB"));
    MqttPublishCB->setChecked(current.publish);
    form->addRow(QString(), MqttPublishCB);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("MqttDialogButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &MqttDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &MqttDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

feed_preferences MqttDialog::preferences() const {
    feed_preferences p;
    p.url = MqttUrlTB->text().trimmed();
    p.prefix = MqttPrefixTB->text().trimmed();
    if (p.prefix == QString::fromStdString(feed::default_prefix())) {
        p.prefix.clear(); // follows the host name
    }
    p.user = MqttUserTB->text();
    p.ca_file = MqttCaFileTB->text().trimmed();
    p.qos = MqttQosCB->currentIndex() == 0 ? 0 : 1;
    p.publish = MqttPublishCB->isChecked();
    return p;
}

std::string MqttDialog::typed_password() const {
    return MqttPasswordTB->text().toStdString();
}

bool MqttDialog::forget_password() const {
    return MqttForgetPasswordCB->isChecked();
}

void MqttDialog::accept() {
    const feed_preferences p = preferences();
    // Settings for a feed that is off may stay half typed; a feed that is to start must work.
    if (p.publish) {
        std::string password = typed_password();
        if (password.empty() && has_password_ && !forget_password()) {
            password = load_feed_password();
        }
        const auto settings = feed_settings_of(p, password);
        if (const auto* why = std::get_if<QString>(&settings)) {
            messages_.show_message(QStringLiteral("MQTT: ") + *why);
            return;
        }
    }
    QDialog::accept();
}

} // namespace Brellan
