#pragma once

// Logic and handler headers only hold the service context by reference;
// naming it here keeps its members' headers out of their units.
namespace svc {
class ServiceContext;
}  // namespace svc
