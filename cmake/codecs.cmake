# The installer's decoders, built from Debian's sources (tools/ensure-deps puts them
# in /usr/src): XZ Embedded, as the kernel's source package carries it (lib/xz and
# include/linux/xz.h), and LZ4's library (lib/ of its source package). Nothing of
# either is kept in the repository: the files are unpacked into the build tree once,
# and the two decoder units in installer/codec/ include them. Every build of the
# installer (the stub for each architecture, the test and fuzzing builds) compiles them
# through add_codec_decoders, with that build's compiler and flags.
set(codec_kernel_source /usr/src/linux-source-6.1.tar.xz CACHE FILEPATH
    "The kernel's source package tarball (XZ Embedded)")
set(codec_lz4_source /usr/src/lz4_1.9.4.orig.tar.gz CACHE FILEPATH
    "LZ4's source package tarball")
set(codec_lz4_version 1.9.4)

get_filename_component(codec_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Unpacks the sources into `dir` (dir/xz, dir/lz4) unless they are there.
function(unpack_codec_sources dir)
  if(NOT EXISTS ${dir}/xz/xz_dec_lzma2.c)
    foreach(tarball ${codec_kernel_source} ${codec_lz4_source})
      if(NOT EXISTS ${tarball})
        message(FATAL_ERROR "${tarball} is missing: run tools/ensure-deps")
      endif()
    endforeach()
    message(STATUS "Unpacking XZ Embedded from ${codec_kernel_source}")
    file(REMOVE_RECURSE ${dir}/xz ${dir}/xz.unpack)
    file(MAKE_DIRECTORY ${dir}/xz.unpack)
    execute_process(
      COMMAND tar -xJf ${codec_kernel_source} --wildcards --no-anchored
              "*/lib/xz/xz_*.[ch]" "*/include/linux/xz.h"
      WORKING_DIRECTORY ${dir}/xz.unpack RESULT_VARIABLE status)
    file(GLOB_RECURSE unpacked ${dir}/xz.unpack/*.[ch])
    if(NOT status EQUAL 0 OR NOT unpacked)
      message(FATAL_ERROR "cannot unpack XZ Embedded from ${codec_kernel_source}")
    endif()
    file(MAKE_DIRECTORY ${dir}/xz.new)
    file(COPY ${unpacked} DESTINATION ${dir}/xz.new)
    file(REMOVE_RECURSE ${dir}/xz.unpack)
    file(RENAME ${dir}/xz.new ${dir}/xz)
  endif()
  if(NOT EXISTS ${dir}/lz4/lz4frame.c)
    message(STATUS "Unpacking LZ4 ${codec_lz4_version} from ${codec_lz4_source}")
    file(REMOVE_RECURSE ${dir}/lz4 ${dir}/lz4.unpack)
    file(MAKE_DIRECTORY ${dir}/lz4.unpack)
    execute_process(
      COMMAND tar -xzf ${codec_lz4_source} lz4-${codec_lz4_version}/lib
      WORKING_DIRECTORY ${dir}/lz4.unpack RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot unpack LZ4 from ${codec_lz4_source}")
    endif()
    file(RENAME ${dir}/lz4.unpack/lz4-${codec_lz4_version}/lib ${dir}/lz4)
    file(REMOVE_RECURSE ${dir}/lz4.unpack)
  endif()
endfunction()

# Adds both decoders to `target`. `dir` holds the unpacked sources. The units are
# optimised in every build, the sanitizer's too (unoptimised, LZ4's forced inlining
# makes megabytes of instrumented code); a further argument replaces -O2 (the stub's
# own level).
function(add_codec_decoders target dir)
  set(level -O2)
  if(ARGC GREATER 2)
    set(level ${ARGV2})
  endif()
  unpack_codec_sources(${dir})
  set(units ${codec_root}/installer/codec/xz_decoder.c ${codec_root}/installer/codec/lz4_decoder.c)
  target_sources(${target} PRIVATE ${units})
  # The codecs' own sources are as their authors wrote them: their warnings are theirs.
  set_source_files_properties(${units} TARGET_DIRECTORY ${target} PROPERTIES
    INCLUDE_DIRECTORIES "${codec_root}/installer/codec;${dir}/xz;${dir}/lz4"
    COMPILE_OPTIONS "-w;-std=gnu11;${level}")
endfunction()
