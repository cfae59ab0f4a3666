// Where a page's chart offers to save its picture: beside the page's result tables, under the same
// automatic name with the picture's extension.
#include "app/chart_widget.h"
#include "app/form1.h"
#include "reports/dotnet_format.h"
#include "workflows/report_files.h"
#include "workflows/system_format_locale.h"

#include <string>

namespace Brellan {

void Form1::name_chart_pictures(ChartWidget& chart, std::string_view result_stem) {
    chart.set_picture_saving([this]() -> dialogs& { return ui_dialogs(); },
                             [this, stem = std::string(result_stem)] {
                                 const std::string name =
                                     automatic_file_name(stem, local_date_time_now(), system_format_locale());
                                 if (!pr_zorvik) {
                                     return QString::fromStdString(name);
                                 }
                                 const std::filesystem::path folder =
                                     reports_folder(pr_zorvik->documents_root());
                                 return QString::fromStdString((folder / name).string());
                             });
}

} // namespace Brellan
