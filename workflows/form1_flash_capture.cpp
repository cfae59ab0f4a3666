#include "app/form1.h"

namespace Brellan {

void Form1::connect_flash_capture_handlers() {}

} // namespace Brellan
