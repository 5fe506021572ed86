#include "app/RuntimeClass.h"

#include "app/KeyWinApp.h"
#include "platform/ui/OperatorPrompt.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace tvx::app {
namespace {

struct ClassList {
    std::shared_mutex mutex;
    std::vector<std::pair<std::string, ObjectCreator>> classes; // in registration order
};

ClassList& Classes()
{
    static ClassList list;
    return list;
}

ObjectCreator FindCreator(const std::string& className, bool& found)
{
    auto& list = Classes();
    std::shared_lock lock(list.mutex);
    for (const auto& [name, creator] : list.classes)
        if (name == className) {
            found = true;
            return creator;
        }
    found = false;
    return nullptr;
}

void Tell(const std::string& text)
{
    CKeyWinApp* app = AfxGetApp();
    const std::string caption = app ? app->AppName() : std::string("Tavolux");
    ui::OperatorPrompt::Current().Ask(text, caption, ui::PromptButtons::Ok, ui::PromptIcon::Error);
}

} // namespace

bool RegisterRuntimeClass(const std::string& className, ObjectCreator creator)
{
    if (className.empty() || !creator)
        return false;
    auto& list = Classes();
    std::unique_lock lock(list.mutex);
    for (const auto& entry : list.classes)
        if (entry.first == className)
            return false;
    list.classes.emplace_back(className, creator);
    return true;
}

bool IsRuntimeClassRegistered(const std::string& className)
{
    bool found = false;
    FindCreator(className, found);
    return found;
}

bool CreateObjectByClassName(const std::string& className, CObject*& object)
{
    bool found = false;
    const ObjectCreator creator = FindCreator(className, found);
    if (!found) {
        Tell("Configuration error: Cannot find runtime class '" + className +
             "'. Please add the file with this class to the project or add "
             "DECLARE_SERIAL/IMPLEMENT_SERIAL to the class");
        return false;
    }
    CObject* created = nullptr;
    try {
        created = creator(); // outside the lock: a constructor may register or create others
    } catch (...) {
        created = nullptr; // a throwing constructor counts as a creation that gave nothing
    }
    object = created;
    if (!created) {
        Tell("Internal error: Cannot instantiate object for runtime class '" + className + "'");
        return false;
    }
    return true;
}

} // namespace tvx::app
