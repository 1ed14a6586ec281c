// Stands in for the program in the resource tests while there is no program
// target: it carries the program's resource table and reads the jingle from it.

#include "platform/resources/Resources.h"

#include <cstdio>

int main()
{
    std::printf("%zu\n", resources::LoadResData(101, "CUSTOM").size());
    return 0;
}
