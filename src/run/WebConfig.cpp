#include "Run.h"

void OpenConfigTemplate() {
  Context.ConfigStream = std::make_unique<TResourceStream>(GetModuleHandleA(nullptr), 1, "CONFIG");
}

void WriteWebConfig() {
  Context.ConfigStream->SaveToFile(std::string(1, Context.DriveChar) + ":\\web.config");
}
