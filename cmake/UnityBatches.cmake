# velmora_unity_batches(<target>): compiles the target's sources in batches of several files
# per translation unit, which cuts compile time to a fraction: the headers are parsed and their
# templates instantiated and emitted once per batch instead of once per file. A file compiles
# alone when it defines macros or pulls a namespace in with a using directive or alias: those
# would reach into the files after it. Every other file shares a batch with its neighbours, so
# a name of internal linkage (in an anonymous namespace, or static) must be unique within its
# target: name file-local helpers after what they serve.
option(VELMORA_UNITY_BUILD "Compile sources in batches" ON)
# Eighty files a batch: one batch a target built the ASan/UBSan pass only 7 s sooner on two
# cores (3:55 against 4:02) but needed 3.8 GB of memory for the library's batch, against 1.6 GB.
set(VELMORA_UNITY_BATCH_SIZE 80 CACHE STRING "Source files per batch")

function(velmora_unity_batches target)
    if(NOT VELMORA_UNITY_BUILD)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(batched 0)
    foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
        set(alone TRUE)
        # Generated sources (in the build tree) compile alone: one of them, the deployment
        # settings, is replaced at link time by a build of its own and must stay its own object.
        if(path MATCHES "\\.cpp$" AND EXISTS ${path} AND path MATCHES "^${CMAKE_SOURCE_DIR}/"
           AND NOT path MATCHES "^${CMAKE_BINARY_DIR}/")
            file(READ ${path} text)
            string(PREPEND text "\n")
            if(NOT text MATCHES "\n([ \t]*#[ \t]*(define|undef)|using namespace|namespace [A-Za-z_:]+ =)")
                set(alone FALSE)
            endif()
        endif()
        if(alone)
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        else()
            math(EXPR batched "${batched} + 1")
            # An edit that gives a batched file a macro or a using directive re-sorts it before it
            # compiles.
            set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
        endif()
    endforeach()
    if(batched GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
    endif()
endfunction()
