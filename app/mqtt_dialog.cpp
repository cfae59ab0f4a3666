/*
 * Shows the MQTT publishing settings in a form and hands them back to the caller. The constructor
 * fills the boxes from the current preferences; after OK the caller reads the result through the
 * getters, since nothing is saved here. OK first checks the settings when publishing is ticked,
 * and a refused check keeps the dialog open. The stored password itself is never put in the form,
 * only a hint that there is one.
 */
#include "app/mqtt_dialog.h"

#include "app/dialogs.h"
#include "station_feed/topics.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Brellan {

MqttDialog::MqttDialog(const feed_preferences& current, bool has_password, dialogs& messages, QWidget* parent)
    : QDialog(parent), messages_(messages), has_password_(has_password) {
    setObjectName(QStringLiteral("MqttDialog"));
    setWindowTitle(QStringLiteral("Publish to MQTT Broker"));
    auto* form = new QFormLayout;
    // Makes one captioned row. The widget's class is deduced from the pointer member passed in, so
    // the same code creates a line edit or a combo box; remove_reference is needed because
    // dereferencing the pointer yields a reference type, which new cannot create.
    const auto add = [&](auto*& member, const char* name, const QString& caption) {
        member = new std::remove_reference_t<decltype(*member)>(this);
        member->setObjectName(QLatin1String(name));
        member->setAccessibleName(caption);
        form->addRow(caption, member);
    };
    add(MqttUrlTB, "MqttUrlTB", QStringLiteral("Broker URL"));
    MqttUrlTB->setPlaceholderText(QStringLiteral("mqtt://host:1883 or mqtts://host:8883"));
    MqttUrlTB->setText(current.url);
    // Wide enough for the hint and for a CA file's path beside its button.
    MqttUrlTB->setMinimumWidth(MqttUrlTB->fontMetrics().horizontalAdvance(MqttUrlTB->placeholderText()) +
                               MqttUrlTB->fontMetrics().averageCharWidth() * 12);
    add(MqttPrefixTB, "MqttPrefixTB", QStringLiteral("Topic prefix"));
    MqttPrefixTB->setPlaceholderText(QString::fromStdString(feed::default_prefix()));
    // An empty stored prefix stands for the default, which is shown here as real text;
    // preferences() turns it back into empty.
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
    // Without a remembered password the box cannot be ticked, so forget_password() then stays
    // false.
    MqttForgetPasswordCB->setEnabled(has_password);
    form->addRow(QString(), MqttForgetPasswordCB);
    // The CA file: typed, or chosen with "Browse..." beside the box.
    const QString ca_caption = QStringLiteral("CA file (mqtts://)");
    MqttCaFileTB = new QLineEdit(this);
    MqttCaFileTB->setObjectName(QStringLiteral("MqttCaFileTB"));
    MqttCaFileTB->setAccessibleName(ca_caption);
    MqttCaFileTB->setPlaceholderText(QStringLiteral("the system's CAs"));
    MqttCaFileTB->setText(current.ca_file);
    MqttCaFileBrowseButton = new QPushButton(QStringLiteral("Browse..."), this);
    MqttCaFileBrowseButton->setObjectName(QStringLiteral("MqttCaFileBrowseButton"));
    MqttCaFileBrowseButton->setAccessibleName(QStringLiteral("Browse for the CA file"));
    MqttCaFileBrowseButton->setAutoDefault(false); // Enter in a box means OK, not Browse
    connect(MqttCaFileBrowseButton, &QPushButton::clicked, this, &MqttDialog::browse_for_ca_file);
    auto* ca_row = new QHBoxLayout;
    ca_row->addWidget(MqttCaFileTB, 1);
    ca_row->addWidget(MqttCaFileBrowseButton);
    auto* ca_label = new QLabel(ca_caption, this);
    // The field of this row is a layout, not a widget, so the label is tied to the text box by
    // hand.
    ca_label->setBuddy(MqttCaFileTB);
    form->addRow(ca_label, ca_row);
    add(MqttQosCB, "MqttQosCB", QStringLiteral("QoS"));
    MqttQosCB->addItems({QStringLiteral("0 (at most once)"), QStringLiteral("1 (at least once)")});
    // Any stored value other than 0 selects the second entry: a 2 would be shown, and handed back,
    // as 1.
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

// Reads the boxes as they stand, unchecked. URL, prefix and CA file lose surrounding spaces, which
// pasting easily adds; the user name is kept exactly as typed.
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

// Empty means that nothing was typed, not that the password is to be blank; accept() then falls
// back to the remembered one.
std::string MqttDialog::typed_password() const {
    return MqttPasswordTB->text().toStdString();
}

bool MqttDialog::forget_password() const {
    return MqttForgetPasswordCB->isChecked();
}

void MqttDialog::browse_for_ca_file() {
    const QString current = MqttCaFileTB->text().trimmed();
    // The file dialog starts in the folder of the file already entered: "/etc/ssl/ca.pem" gives
    // "/etc/ssl". With an empty box no folder is suggested.
    const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const std::optional<QString> chosen =
        messages_.ask_open_file_name(QStringLiteral("Choose the CA File"), folder,
                                     QStringLiteral("Certificate Files (*.pem *.crt *.cer);;All Files (*)"));
    // No choice or an empty one leaves the box as it was.
    if (chosen && !chosen->isEmpty()) {
        MqttCaFileTB->setText(*chosen);
    }
}

void MqttDialog::accept() {
    const feed_preferences p = preferences();
    // Settings for a feed that is off may stay half typed; a feed that is to start must work.
    if (p.publish) {
        // The check uses a typed password first, even with the forget box ticked. The remembered
        // one is loaded only when nothing was typed and it is not to be forgotten; otherwise the
        // password stays empty.
        std::string password = typed_password();
        if (password.empty() && has_password_ && !forget_password()) {
            password = load_feed_password();
        }
        const auto settings = feed_settings_of(p, password);
        // The result holds either usable settings or a text saying why they cannot work. Returning
        // before QDialog::accept() keeps the dialog open with all entries, so the user can correct
        // them.
        if (const auto* why = std::get_if<QString>(&settings)) {
            messages_.show_message(QStringLiteral("MQTT: ") + *why);
            return;
        }
    }
    QDialog::accept();
}

} // namespace Brellan
