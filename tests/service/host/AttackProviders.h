// The attacks a taken-over decoder makes (see AttackProviders.cpp).
#pragma once

#include <optional>
#include <string>

namespace gp::test {

// For a test file's line "attack NAME [ARGUMENT]": whether the attack got through; nothing for
// another line.
std::optional<bool> RunAttack(const std::string& line);

}  // namespace gp::test
