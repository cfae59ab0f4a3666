#include "app/form1.h"

namespace Brellan {

void Form1::connect_auto_set_handlers() {}

} // namespace Brellan
