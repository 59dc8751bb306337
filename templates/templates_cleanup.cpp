#include "templates/templates_cleanup.h"

void CleanTemplatesFolder(std::string& /*settingsPath*/,
                          std::string& /*pathBuffer*/) {}
