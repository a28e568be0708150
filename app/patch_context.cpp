#include "app/patch_context.h"

#include "patch/install_ledger.h"
#include "patch/manifest_source.h"

// Constructed before any other global of the program that may use it (the application object
// lives in a later initialisation group).
CPatchContext theContext __attribute__((init_priority(200)));

CPatchContext::CPatchContext()
    : installs(std::make_unique<InstallLedger>()),
      manifestSource(std::make_unique<ManifestSource>()) {}

CPatchContext::~CPatchContext() = default;
