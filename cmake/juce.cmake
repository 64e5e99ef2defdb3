# JUCE, wrapped once: the static library zentavo_juce compiles each JUCE module a single time
# (one translation unit per module) together with our own sources that include JUCE headers.
# No other target includes a JUCE header; they use the plain C++ interfaces of zentavo_juce.
include_guard(GLOBAL)

find_package(JUCE CONFIG REQUIRED)
pkg_check_modules(ZENTAVO_FREETYPE REQUIRED freetype2)
set(ZENTAVO_FREETYPE_INCLUDE_DIRS ${ZENTAVO_FREETYPE_INCLUDE_DIRS} CACHE INTERNAL "")

# Compile definitions shared by zentavo_juce and the test plug-ins built with juce_add_plugin
# (kept in the cache so that every folder sees them).
set(ZENTAVO_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_USE_WINDOWS_MEDIA_FORMAT=0
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_AU=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_XRANDR=0
  JUCE_USE_XINERAMA=0
  JUCE_USE_XCURSOR=0
  JUCE_USE_XSHM=1
  JUCE_CATCH_UNHANDLED_EXCEPTIONS=0
  CACHE INTERNAL "")

set(ZENTAVO_JUCE_SYSTEM_LIBS png jpeg z freetype ${CMAKE_DL_LIBS} Threads::Threads CACHE INTERNAL "")

# zentavo_juce_library(name SOURCES ...): the JUCE wrapper library.
# ZENTAVO_JUCE_PREBUILT may name the library as a plain build tree made it (lib/libzentavo_juce.a):
# the wrapper is uninstrumented in every tree, so a sanitizer tree links that file instead of
# compiling JUCE once more.
set(ZENTAVO_JUCE_PREBUILT "" CACHE FILEPATH "A zentavo_juce library to link instead of building it")
function(zentavo_juce_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(ZENTAVO_JUCE_PREBUILT)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${ZENTAVO_JUCE_PREBUILT})
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ZENTAVO_JUCE_SYSTEM_LIBS} rt)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}
    PRIVATE juce::juce_dsp juce::juce_audio_processors juce::juce_gui_basics
    PUBLIC ${ZENTAVO_JUCE_SYSTEM_LIBS})
  target_compile_definitions(${name} PRIVATE ${ZENTAVO_JUCE_DEFINITIONS} JUCE_STANDALONE_APPLICATION=0)
  target_include_directories(${name} PRIVATE ${ZENTAVO_FREETYPE_INCLUDE_DIRS})
  # JUCE's own code is not ours to warn about.
  target_compile_options(${name} PRIVATE -w)
  # Sanitizer builds leave JUCE itself uninstrumented (see the top-level ZENTAVO_SANITIZE).
  set_target_properties(${name} PROPERTIES ZENTAVO_NO_SANITIZE ON)
endfunction()
