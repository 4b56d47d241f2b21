# Shared settings for every target of ours.
function(lum_target_defaults target)
    target_compile_definitions(${target} PUBLIC
        QT_NO_KEYWORDS
        QT_NO_CAST_FROM_ASCII
        QT_NO_CAST_FROM_BYTEARRAY
        QT_USE_QSTRINGBUILDER
        QT_NO_FOREACH
        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override)
    if(LUM_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# One folder, one library of objects; lumkit gathers them.
# Sources are picked up from the folder so that adding a unit needs no edit here.
function(lum_add_folder_library target)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${target} OBJECT ${_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    lum_target_defaults(${target})
    target_precompile_headers(${target} PRIVATE <QString> <QByteArray> <QStringList> <QList> <QDateTime> <QFile> <QDir>)
    set_property(GLOBAL APPEND PROPERTY LUM_FOLDER_LIBRARIES ${target})
endfunction()

# One GoogleTest executable per tested folder, each case registered with CTest.
# GUI folders run their widgets on the offscreen platform under a QApplication.
function(lum_add_test_folder name)
    cmake_parse_arguments(ARG "GUI" "" "LINKS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_executable(${name} ${_sources})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE lum_test_support_gui)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    else()
        target_link_libraries(${name} PRIVATE lum_test_support_main)
    endif()
    target_link_libraries(${name} PRIVATE lum_test_support lumkit GTest::gtest ${ARG_LINKS})
    lum_target_defaults(${name})
    # GoogleTest and Qt's common headers are parsed once per test folder, not once per test file;
    # the readable printers for Qt values come with them into every test source.
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <QString> <QByteArray> <QStringList> <QList>
        <QMap> <QVariant> <QDateTime> <QFile> <QDir> <QTemporaryDir>
        ${PROJECT_SOURCE_DIR}/tests/support/LumTestPrinters.h)
    target_compile_definitions(${name} PRIVATE
        LUM_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
        LUM_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
        LUM_SCREENSHOTS_DIR="${PROJECT_BINARY_DIR}/screenshots")
    # Suites whose name ends in "ServerTest" talk to a real server on loopback.
    gtest_discover_tests(${name}
        TEST_FILTER "-*ServerTest.*"
        PROPERTIES LABELS unit
        DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name}
        TEST_FILTER "*ServerTest.*"
        PROPERTIES LABELS server
        DISCOVERY_TIMEOUT 60)
endfunction()
