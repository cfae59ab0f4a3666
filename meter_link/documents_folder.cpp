/*
 * Asks Qt for the writable documents location and hands it on as a standard path.
 */
#include "meter_link/documents_folder.h"

#include <QStandardPaths>

namespace Brellan {

std::filesystem::path user_documents_folder() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return std::filesystem::path(folder.toStdString());
}

} // namespace Brellan
