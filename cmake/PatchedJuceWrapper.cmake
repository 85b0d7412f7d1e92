# JUCE's VST3 wrapper, compiled from a patched copy in the build folder instead of the installed
# module. Include it after find_package(JUCE): it copies what the wrapper needs of the installed
# juce_audio_plugin_client module, and juce_VST3Common.h (the wrapper's conversions of what a host
# hands over) next to it, applies cmake/patches/juce_VST3_Wrapper.cpp.patch and
# cmake/patches/juce_VST3Common.h.patch to the copies, makes the copied wrapper include the copied
# header, and points every target that links juce::juce_audio_plugin_client_VST3 (the VST3 bundle,
# the wrapper tests, fuzzer and benchmarks) at it. JUCE's VST3 host code (tests/host) keeps the
# installed header. Configuring stops when a patch does not apply, so an unpatched wrapper can
# never be built by mistake. Nothing here depends on the compiler or the target platform: the
# patches run on the machine that configures.

include_guard(GLOBAL)

set(_juceClientModule "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_juceVST3Common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
set(_jucePatches
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3_Wrapper.cpp.patch"
    "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3Common.h.patch")
set(_juceStaging "${CMAKE_BINARY_DIR}/juce-patched/staging")
set(_juceCopy "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client")

foreach(_file IN ITEMS "${_juceClientModule}/VST3/juce_VST3_Wrapper.cpp" "${_juceVST3Common}")
    if(NOT EXISTS "${_file}")
        message(FATAL_ERROR "${_file} is missing; find_package(JUCE) must come first.")
    endif()
endforeach()

find_program(TESSALINE_PATCH_EXECUTABLE patch NO_CMAKE_FIND_ROOT_PATH)
if(NOT TESSALINE_PATCH_EXECUTABLE)
    message(FATAL_ERROR "The build patches JUCE's VST3 wrapper and needs the patch program (scripts/setup installs it).")
endif()

# A fresh copy of the wrapper and the header on every configure, patched there ...
file(REMOVE_RECURSE "${_juceStaging}")
file(COPY "${_juceClientModule}/juce_audio_plugin_client_VST3.cpp" "${_juceClientModule}/VST3"
    DESTINATION "${_juceStaging}")
file(COPY "${_juceVST3Common}" DESTINATION "${_juceStaging}/VST3")

# Replaces text in the staged copy of a file, stopping when the text is not there.
function(_tessaline_replace_in_staged file from to)
    file(READ "${_juceStaging}/${file}" _text)
    string(FIND "${_text}" "${from}" _found)
    if(_found EQUAL -1)
        message(FATAL_ERROR "JUCE's ${file} no longer holds `${from}`; update cmake/PatchedJuceWrapper.cmake.")
    endif()
    string(REPLACE "${from}" "${to}" _text "${_text}")
    file(WRITE "${_juceStaging}/${file}" "${_text}")
endfunction()

# The installed files have Windows line ends; the patches are plain diffs with Unix ones.
foreach(_file IN ITEMS VST3/juce_VST3_Wrapper.cpp VST3/juce_VST3Common.h)
    file(READ "${_juceStaging}/${_file}" _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    file(WRITE "${_juceStaging}/${_file}" "${_text}")
endforeach()
unset(_text)

# The wrapper includes the module's utility headers by relative path; the copy includes the installed
# ones, the very files the module's own header includes, so each is read once. It includes the
# patched juce_VST3Common.h beside it instead of the installed one.
_tessaline_replace_in_staged(VST3/juce_VST3_Wrapper.cpp
    "#include \"../utility/" "#include \"juce_audio_plugin_client/utility/")
_tessaline_replace_in_staged(VST3/juce_VST3_Wrapper.cpp
    "#include <juce_audio_processors/format_types/juce_VST3Common.h>" "#include \"juce_VST3Common.h\"")

foreach(_patch IN LISTS _jucePatches)
    execute_process(
        COMMAND "${TESSALINE_PATCH_EXECUTABLE}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                --input "${_patch}"
        WORKING_DIRECTORY "${_juceStaging}"
        RESULT_VARIABLE _jucePatchResult
        OUTPUT_VARIABLE _jucePatchOutput
        ERROR_VARIABLE _jucePatchOutput)

    if(NOT _jucePatchResult EQUAL 0)
        message(FATAL_ERROR
            "The patch ${_patch} does not apply to JUCE in ${JUCE_MODULES_DIR} "
            "(JUCE ${JUCE_VERSION}; it was made for 7.0.5). The wrapper must not be built unpatched: "
            "update the patch for this JUCE version.\n${_jucePatchOutput}")
    endif()
endforeach()

# ... and moved into place only where it changed, so a configure alone rebuilds nothing.
file(GLOB_RECURSE _juceStagedFiles RELATIVE "${_juceStaging}" "${_juceStaging}/*")
foreach(_file IN LISTS _juceStagedFiles)
    get_filename_component(_directory "${_juceCopy}/${_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${_directory}")
    file(COPY_FILE "${_juceStaging}/${_file}" "${_juceCopy}/${_file}" ONLY_IF_DIFFERENT)
endforeach()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${_jucePatches} "${_juceClientModule}/VST3/juce_VST3_Wrapper.cpp" "${_juceVST3Common}")

# The wrapper target lists the installed juce_audio_plugin_client_VST3.cpp among its sources.
get_target_property(_juceWrapperSources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(_juceCopiedSource "${_juceCopy}/juce_audio_plugin_client_VST3.cpp")
list(TRANSFORM _juceWrapperSources REPLACE "^.*/juce_audio_plugin_client_VST3\\.cpp$" "${_juceCopiedSource}")
if(NOT _juceCopiedSource IN_LIST _juceWrapperSources)
    message(FATAL_ERROR "juce_audio_plugin_client_VST3 does not list JUCE's VST3 wrapper source; cannot patch it.")
endif()
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${_juceWrapperSources}")
