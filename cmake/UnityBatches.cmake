# velmora_unity_batches(<target>): compiles the target's sources in batches of several files
# per translation unit, which halves compile time: the headers' templates are instantiated and
# emitted once per batch instead of once per file. Only files that cannot clash with a
# neighbour join a batch: a file that defines anything of internal linkage or of its own at
# namespace scope (an anonymous namespace, static or const variables, macros, using
# directives, local types) compiles alone, so new files need no care about names.
option(VELMORA_UNITY_BUILD "Compile clash-free sources in batches" ON)
set(VELMORA_UNITY_BATCH_SIZE 10 CACHE STRING "Source files per batch")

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
            if(NOT text MATCHES "\n(namespace {|namespace [A-Za-z_]+ =|static |#define|#undef|using |(inline )?constexpr |const |struct |class |enum |union |template|typedef )")
                set(alone FALSE)
            endif()
        endif()
        if(alone)
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        else()
            math(EXPR batched "${batched} + 1")
            # An edit that gives a batched file a name of its own re-sorts it before it compiles.
            set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
        endif()
    endforeach()
    if(batched GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH_SIZE})
    endif()
endfunction()
