#pragma once
// The places of the run-time's own calls that can raise a failure, with the address their stop
// report prints (see conversion/sites.hpp).

#include <cstdint>

#include "services/failure.hpp"

namespace veldrano::sites {

// The channels.
inline constexpr std::uint16_t kChannels = 0x2F51;
inline constexpr Site kChannelOperand{kChannels, 0x0150};
inline constexpr Site kPlannedFileName{kChannels, 0x0172};

// The command interpreter.
inline constexpr std::uint16_t kCommandInterpreter = 0x98E9;
inline constexpr Site kCommandEcho{kCommandInterpreter, 0x00C6};

// The survey of the directory.
inline constexpr std::uint16_t kDirectorySurvey = 0x4954;
inline constexpr Site kSurveyUpper{kDirectorySurvey, 0x002D};
inline constexpr Site kSurveyName{kDirectorySurvey, 0x003B};

// The run-time.
inline constexpr std::uint16_t kRuntime = 0x28F3;
inline constexpr Site kConsoleWaitCommit{kRuntime, 0x0076};
inline constexpr Site kSetAsideName{kRuntime, 0x0096};
inline constexpr Site kDuplicateName{kRuntime, 0x00AF};
inline constexpr Site kTicketsLeft{kRuntime, 0x00E8};

}  // namespace veldrano::sites
