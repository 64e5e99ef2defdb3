# The toolkit for the windowed program and its controls.
#   zentavo_wx   wxWidgets core and base (include folders, definitions, libraries)
#   zentavo_gtk  GTK 3 and ATK, for the few calls the toolkit does not wrap (accessible names)
find_package(wxWidgets REQUIRED COMPONENTS core base)
add_library(zentavo_wx INTERFACE)
target_include_directories(zentavo_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_options(zentavo_wx INTERFACE ${wxWidgets_CXX_FLAGS})
# Our own translation macro stays ours: the toolkit must not define _().
target_compile_definitions(zentavo_wx INTERFACE ${wxWidgets_DEFINITIONS} WXINTL_NO_GETTEXT_MACRO)
target_link_libraries(zentavo_wx INTERFACE ${wxWidgets_LIBRARIES})

if(wxWidgets_DEFINITIONS MATCHES "__WXGTK__" OR wxWidgets_CXX_FLAGS MATCHES "__WXGTK__")
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_library(zentavo_gtk INTERFACE)
  target_link_libraries(zentavo_gtk INTERFACE PkgConfig::GTK3)
endif()
