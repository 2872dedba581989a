// delete_instance: refused while the game runs, else the folder is removed before the answer.
#include "core/text.hpp"
#include "instances/commands.hpp"
#include "core/runtime.hpp"
#include "launch/running.hpp"
#include "paths/paths.hpp"
#include "paths/trash.hpp"

namespace pb::instances {

Result<Json> delete_instance(std::string_view id) {
    // The folder is found by the trimmed id (the path guard trims), so the
    // running table is asked about that same id.
    if (launch::running_contains(trim(id))) return Error("Close the game before deleting this instance");
    std::string owned(id);
    PB_TRY(rt::spawn_blocking([owned]() -> Status {
               // Under the instance's lock, so a load-change-save that is under
               // way ends before the folder goes, and its save cannot bring
               // back a folder holding only instance.json.
               auto guard = lock(owned);
               // A launch holds the lock until its game is listed as running.
               if (launch::running_contains(trim(owned)))
                   return Error("Close the game before deleting this instance");
               return trash_instance(owned);
           }).get());
    return Json(nullptr);
}

} // namespace pb::instances
