#include "app/form1.h"

namespace Brellan {

void Form1::connect_flash_profile_handlers() {}

} // namespace Brellan
