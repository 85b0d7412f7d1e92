# JUCE's VST3 wrapper, compiled from a patched copy in the build folder instead of the installed
# module. Include it after find_package(JUCE): it copies what the wrapper needs of the installed
# juce_audio_plugin_client module, applies cmake/patches/juce_VST3_Wrapper.cpp.patch to
# the copy, and points every target that links juce::juce_audio_plugin_client_VST3 (the VST3
# bundle, the wrapper fuzzer) at it. Configuring stops when the patch does not apply, so an
# unpatched wrapper can never be built by mistake. Nothing here depends on the compiler or the
# target platform: the patch runs on the machine that configures.

include_guard(GLOBAL)

set(_juceClientModule "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_juceWrapperPatch "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3_Wrapper.cpp.patch")
set(_juceStaging "${CMAKE_BINARY_DIR}/juce-patched/staging")
set(_juceCopy "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client")

if(NOT EXISTS "${_juceClientModule}/VST3/juce_VST3_Wrapper.cpp")
    message(FATAL_ERROR "JUCE's VST3 wrapper is not at ${_juceClientModule}/VST3; find_package(JUCE) must come first.")
endif()

find_program(TESSALINE_PATCH_EXECUTABLE patch NO_CMAKE_FIND_ROOT_PATH)
if(NOT TESSALINE_PATCH_EXECUTABLE)
    message(FATAL_ERROR "The build patches JUCE's VST3 wrapper and needs the patch program (scripts/setup installs it).")
endif()

# A fresh copy of the wrapper on every configure, patched there ...
file(REMOVE_RECURSE "${_juceStaging}")
file(COPY "${_juceClientModule}/juce_audio_plugin_client_VST3.cpp" "${_juceClientModule}/VST3"
    DESTINATION "${_juceStaging}")

# The installed wrapper has Windows line ends; the patch is a plain diff with Unix ones. The
# wrapper includes the module's utility headers by relative path; the copy includes the installed
# ones, the very files the module's own header includes, so each is read once.
file(READ "${_juceStaging}/VST3/juce_VST3_Wrapper.cpp" _juceWrapperText)
string(REPLACE "\r\n" "\n" _juceWrapperText "${_juceWrapperText}")
string(REGEX MATCHALL "#include \"\\.\\./utility/" _juceUtilityIncludes "${_juceWrapperText}")
if(_juceUtilityIncludes STREQUAL "")
    message(FATAL_ERROR "JUCE's VST3 wrapper no longer includes ../utility/; update cmake/PatchedJuceWrapper.cmake.")
endif()
string(REPLACE "#include \"../utility/" "#include \"juce_audio_plugin_client/utility/"
    _juceWrapperText "${_juceWrapperText}")
file(WRITE "${_juceStaging}/VST3/juce_VST3_Wrapper.cpp" "${_juceWrapperText}")
unset(_juceWrapperText)

execute_process(
    COMMAND "${TESSALINE_PATCH_EXECUTABLE}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
            --input "${_juceWrapperPatch}"
    WORKING_DIRECTORY "${_juceStaging}"
    RESULT_VARIABLE _jucePatchResult
    OUTPUT_VARIABLE _jucePatchOutput
    ERROR_VARIABLE _jucePatchOutput)

if(NOT _jucePatchResult EQUAL 0)
    message(FATAL_ERROR
        "The patch ${_juceWrapperPatch} does not apply to JUCE's VST3 wrapper in ${_juceClientModule} "
        "(JUCE ${JUCE_VERSION}; it was made for 7.0.5). The wrapper must not be built unpatched: "
        "update the patch for this JUCE version.\n${_jucePatchOutput}")
endif()

# ... and moved into place only where it changed, so a configure alone rebuilds nothing.
file(GLOB_RECURSE _juceStagedFiles RELATIVE "${_juceStaging}" "${_juceStaging}/*")
foreach(_file IN LISTS _juceStagedFiles)
    get_filename_component(_directory "${_juceCopy}/${_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${_directory}")
    file(COPY_FILE "${_juceStaging}/${_file}" "${_juceCopy}/${_file}" ONLY_IF_DIFFERENT)
endforeach()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_juceWrapperPatch}" "${_juceClientModule}/VST3/juce_VST3_Wrapper.cpp")

# The wrapper target lists the installed juce_audio_plugin_client_VST3.cpp among its sources.
get_target_property(_juceWrapperSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(_juceCopiedSource "${_juceCopy}/juce_audio_plugin_client_VST3.cpp")
list(TRANSFORM _juceWrapperSources REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$" "${_juceCopiedSource}")
if(NOT _juceCopiedSource IN_LIST _juceWrapperSources)
    message(FATAL_ERROR "juce_audio_plugin_client_VST3 does not list JUCE's VST3 wrapper source; cannot patch it.")
endif()
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_juceWrapperSources}")
