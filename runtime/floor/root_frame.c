/* The root frame: the frame pointer of a program's outermost function, recorded by the runtime
   unit's rt.adopt_root_frame and read by rt.root_static_link, which give functions at nesting
   level 1 their static link. Generated code reaches it through the global offset table. */
#include "vorn_runtime.h"

void *__vorn_root_frame = 0;
