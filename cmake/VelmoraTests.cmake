# velmora_add_test_dirs(<root> <prefix>): every folder under <root> becomes one GoogleTest
# executable <prefix>_<folder>_tests built from the folder's .cpp files. A folder with its own
# CMakeLists.txt is added as a subdirectory instead. Under TSan only VELMORA_TSAN_TEST_DIRS build.
# Tests are listed when ctest runs, not after each link: running a fresh executable while a
# parallel build still holds other files open for writing fails now and then with ETXTBSY.
include(GoogleTest)
function(velmora_add_test_dirs root prefix)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
    foreach(dir ${children})
        if(NOT IS_DIRECTORY ${root}/${dir} OR dir STREQUAL "support")
            continue()
        endif()
        if(VELMORA_SANITIZER STREQUAL "thread" AND NOT dir IN_LIST VELMORA_TSAN_TEST_DIRS)
            continue()
        endif()
        if(EXISTS ${root}/${dir}/CMakeLists.txt)
            add_subdirectory(${root}/${dir})
            continue()
        endif()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/${dir}/*.cpp)
        if(NOT sources)
            continue()
        endif()
        set(target ${prefix}_${dir}_tests)
        add_executable(${target} ${sources})
        velmora_unity_batches(${target})
        target_link_libraries(${target} PRIVATE velmora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
        target_compile_definitions(${target} PRIVATE
            VELMORA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${dir})
    endforeach()
endfunction()
