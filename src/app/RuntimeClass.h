#pragma once
// Creation of objects by their class name. Classes that may be created this
// way are entered in the process's class list by an explicit registration
// call at start-up (a self-registering static object in a static library
// would be dropped by the linker). The printer drivers are created this way.

#include <string>

namespace tvx::app {

// Base of every class that can be created by name.
class CObject {
public:
    virtual ~CObject() = default;
};

using ObjectCreator = CObject* (*)();

// Enters a class in the class list. Names are exact and case-sensitive; the
// first registration of a name stays, a later one with the same name returns
// false. creator may return null (creation failed).
bool RegisterRuntimeClass(const std::string& className, ObjectCreator creator);

template <class T>
bool RegisterRuntimeClass(const std::string& className)
{
    return RegisterRuntimeClass(className, []() -> CObject* { return new T; });
}

// True when a class of that exact name is in the list.
bool IsRuntimeClassRegistered(const std::string& className);

// Creates an object of the class of that exact name; the caller owns it.
// True when an object was created. When the class's creator gives nothing,
// object is set to null, the operator is told "Internal error: Cannot
// instantiate object for runtime class '<name>'" and the result is false.
// When no class has that name, object is left as it was, the operator is told
// "Configuration error: Cannot find runtime class '<name>'. ..." and the
// result is false. The notices are shown on the calling thread's behalf
// through the operator prompt and wait for OK.
bool CreateObjectByClassName(const std::string& className, CObject*& object);

} // namespace tvx::app
