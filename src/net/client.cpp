#include "net/net.hpp"

namespace pb::net {
// Placeholder until the client lands.
void set_test_routing(TestRouting) {}
} // namespace pb::net
