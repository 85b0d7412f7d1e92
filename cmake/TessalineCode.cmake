# The plug-in's own code. juce_add_plugin made `Tessaline` the static library that holds it
# together with the JUCE modules; the VST3 bundle (Tessaline_VST3) and every test executable
# link that one library, so the tests run exactly what ships.

# What every target that compiles JUCE's modules needs beside them. Debian's JUCE uses the system's
# zlib, libpng and libjpeg instead of embedded copies, and its FLAC and Ogg Vorbis too: the plug-in
# reads no audio files, so those are off. On Linux JUCE links libpng and libjpeg itself; the Windows
# build takes the static MinGW ones (cmake/build-mingw-libraries).
add_library(TessalineJuceLibraries INTERFACE)
target_compile_definitions(TessalineJuceLibraries INTERFACE JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)

if(WIN32)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    target_link_libraries(TessalineJuceLibraries INTERFACE PNG::PNG JPEG::JPEG)
endif()

target_sources(Tessaline PRIVATE
    processor/MidiDevices.cpp
    processor/SavedState.cpp
    processor/TessalineProcessor.cpp
    processor/CreatePluginFilter.cpp
    editor/TessalineEditor.cpp)

target_include_directories(Tessaline PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/processor
    ${CMAKE_CURRENT_SOURCE_DIR}/editor)

target_compile_definitions(Tessaline PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0)

# Expat reads the saved state; the Windows cross-build finds a static MinGW build in its prefix.
find_package(EXPAT REQUIRED)

# The MinGW Expat is a static library: its header must not declare the functions as DLL imports.
if(WIN32)
    set_property(TARGET EXPAT::EXPAT APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)
endif()

target_link_libraries(Tessaline
    PRIVATE
        EXPAT::EXPAT
        juce::juce_audio_utils
        juce::juce_recommended_warning_flags
    PUBLIC
        TessalineJuceLibraries
        juce::juce_recommended_config_flags)

# Our own sources must build without a single warning; JUCE's module sources only get the flags.
get_target_property(_tessalineSources Tessaline SOURCES)
list(FILTER _tessalineSources INCLUDE REGEX "^(processor|editor)/")
set_source_files_properties(${_tessalineSources} PROPERTIES COMPILE_OPTIONS -Werror)

# Lets another executable (a test, a tool) use the plug-in's code: it links the static library
# and compiles with the same JUCE headers and settings, without compiling JUCE a second time.
function(tessaline_link_plugin_code target)
    target_link_libraries(${target} PRIVATE Tessaline juce::juce_recommended_warning_flags)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tessaline,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tessaline,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE -Werror)
endfunction()

# Lets an executable reach the plug-in through JUCE's VST3 wrapper in its own process, the way a
# host does (tests/support/InProcessVST3.h): it compiles the build's patched wrapper over the
# plug-in's static library. The wrapper is JUCE's code and gets JUCE's flags only; the sources
# named after the target are built without a single warning.
function(tessaline_link_vst3_wrapper target)
    target_link_libraries(${target} PRIVATE Tessaline juce::juce_audio_plugin_client_VST3)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Tessaline,INCLUDE_DIRECTORIES>
        ${PROJECT_SOURCE_DIR}/tests/support)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Werror")
endfunction()
