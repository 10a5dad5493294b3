// The library's one factory: the framework asks for the agent plug-in by
// the name "tandrelagent". Static initialisation puts it at the head of the
// chain before any export can be called.

#include "agent/factory.h"
#include "agent/plugin.h"

zqFactory<TandrelAgentPlugin> tandrelagent_factory{L"tandrelagent"};
