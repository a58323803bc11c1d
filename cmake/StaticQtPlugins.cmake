# With a static Qt (the Windows build) only the default plugins are linked into a program, and
# the offscreen platform is not one of them. Every program and test here gets the platforms
# it may run on (the desktop's, and offscreen for the tests and scripts), the JPEG reader for the
# extended window's pictures and, wherever Qt Sql is linked, the SQLite driver (and the PostgreSQL
# one where the Windows Qt has it). This runs once after all folders are added, so programs and
# tests added later get the same without a line of their own.

# The plugins, by their Qt target names. The property is what qt_import_plugins(INCLUDE) sets;
# it is set directly because the Sql plugin's target is only known in the folders that look for
# Qt Sql, and a plugin of a module the program does not link is ignored.
set(lanyao_static_qt_plugins
    Qt6::QWindowsIntegrationPlugin
    Qt6::QOffscreenIntegrationPlugin
    Qt6::QJpegPlugin
    Qt6::QSQLiteDriverPlugin)
# The PostgreSQL driver, where the Windows Qt has it (scripts/pq-windows).
if(LANYAO_WINDOWS_POSTGRESQL)
    list(APPEND lanyao_static_qt_plugins Qt6::QPSQLDriverPlugin)
endif()

function(lanyao_import_static_qt_plugins directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "EXECUTABLE")
            set_property(TARGET ${target} APPEND PROPERTY QT_PLUGINS ${lanyao_static_qt_plugins})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        lanyao_import_static_qt_plugins(${subdirectory})
    endforeach()
endfunction()

get_target_property(lanyao_qt_core_type Qt6::Core TYPE)
if(lanyao_qt_core_type STREQUAL "STATIC_LIBRARY")
    lanyao_import_static_qt_plugins(${PROJECT_SOURCE_DIR})
endif()
