# velmora_add_test_dirs(<root> <prefix>): every folder under <root> becomes one GoogleTest
# executable <prefix>_<folder>_tests built from the folder's .cpp files. A folder with its own
# CMakeLists.txt is added as a subdirectory instead. Under TSan only VELMORA_TSAN_TEST_DIRS build.
# Tests are listed when ctest runs, not after each link: running a fresh executable while a
# parallel build still holds other files open for writing fails now and then with ETXTBSY.
include(GoogleTest)

# Tests whose work cannot be made small, by folder: each may run as long as its own bounded waits
# allow instead of ctest's common limit. ZIP64 for one entry needs more than 4 GiB through the
# deflater and through every outside reader; its waits allow ten minutes for the writing alone,
# and on a loaded two-core machine the readers take as long again.
set(VELMORA_LONG_TESTS_zip "ZipLimitsTest.EntryAboveFourGiB")
set(VELMORA_LONG_TEST_TIMEOUT 2400)
# Tests of the C library allocator's own figures (mallinfo2, its bounds, the resident set it
# leaves), by folder. Most skip under the sanitizers, whose allocators take its place, so the
# sanitizer passes never run them: they carry the label "allocator" (instead of their folder's),
# and the target velmora_allocator_tests builds their programs alone, for a plain build to run
# just them.
set(VELMORA_ALLOCATOR_TESTS_api "ApiManagerTest.TheHostsAllocatorBoundsHoldWithAManager")
set(VELMORA_ALLOCATOR_TESTS_http "HttpRequestBuffer.MappedStorageLeavesTheResidentSetWhenLetGo")
set(VELMORA_ALLOCATOR_TESTS_platform "MappedMemory.LargeBlocksFreedOnALoopThreadLeaveTheResidentSet")
set(VELMORA_ALLOCATOR_TESTS_request "NodeRequestMessages.AWholeTreesMessageLiesOutsideTheCLibrarysHeaps")
set(VELMORA_ALLOCATOR_TESTS_zip "ZipWriterTest.ALargeDirectoryLiesOutsideTheCLibrarysHeaps")
if(NOT TARGET velmora_allocator_tests)
    add_custom_target(velmora_allocator_tests)
endif()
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
        if(VELMORA_E2E_FIXTURE_SOURCES)
            list(REMOVE_ITEM sources ${VELMORA_E2E_FIXTURE_SOURCES})
        endif()
        if(NOT sources)
            continue()
        endif()
        set(target ${prefix}_${dir}_tests)
        add_executable(${target} ${sources})
        velmora_unity_batches(${target})
        target_link_libraries(${target} PRIVATE velmora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
        if(VELMORA_E2E_FIXTURE_SOURCES)
            target_link_libraries(${target} PRIVATE velmora_e2e_fixtures)
        endif()
        target_compile_definitions(${target} PRIVATE
            VELMORA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMORA_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
        # A group of named tests is discovered apart, with properties of its own; the folder's
        # other tests keep the common ones.
        set(long_tests "${VELMORA_LONG_TESTS_${dir}}")
        set(allocator_tests "${VELMORA_ALLOCATOR_TESTS_${dir}}")
        set(grouped ${long_tests} ${allocator_tests})
        if(grouped)
            string(REPLACE ";" ":" grouped_filter "${grouped}")
            set(rest_filter TEST_FILTER "-${grouped_filter}")
        else()
            set(rest_filter "")
        endif()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST ${rest_filter}
            PROPERTIES LABELS ${dir})
        if(long_tests)
            # The long ones get the time their own waits allow, and start first so that they do
            # not run alone at the end.
            string(REPLACE ";" ":" long_filter "${long_tests}")
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                TEST_FILTER "${long_filter}"
                PROPERTIES LABELS ${dir} TIMEOUT ${VELMORA_LONG_TEST_TIMEOUT} COST 1000)
        endif()
        if(allocator_tests)
            string(REPLACE ";" ":" allocator_filter "${allocator_tests}")
            # One label only: the discovered tests' properties are written out as a flat list,
            # where a second label would be read as a property name.
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                TEST_FILTER "${allocator_filter}" PROPERTIES LABELS allocator)
            add_dependencies(velmora_allocator_tests ${target})
        endif()
    endforeach()
endfunction()
