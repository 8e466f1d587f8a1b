# SPDX-FileCopyrightText: 2026 the Orbitick Upgrade maintainers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The project's own code builds with JUCE's recommended warnings, as errors-free.
add_library(orbitick_warnings INTERFACE)
target_link_libraries(orbitick_warnings INTERFACE juce::juce_recommended_warning_flags)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # JUCE's list for GCC omits -Wextra-semi etc.; keep these few that catch real faults.
    target_compile_options(orbitick_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
endif()

# For code that does not include JUCE (the simulated device and the libusb double).
add_library(orbitick_warnings_plain INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(orbitick_warnings_plain INTERFACE -Wall -Wextra -Wshadow)
endif()
