# SPDX-License-Identifier: MIT
# The CPU features an engine may need, by the names the engine table shows
# (TCpuFeature), and the compiler flags that let code use each one. The one
# place where a feature becomes a flag: the engines' objects and the tests
# compiled like an engine take their flags from here.

# pmull: the Crypto Extension; dit: no flag, the instruction that sets it is
# always there. g++ 12's AVX-512 intrinsics start from
# _mm512_undefined_epi32(), which its own -Wuninitialized reports at every
# inlined use.
set(QEL_CPU_FEATURES "")
macro(qel_cpu_feature name)
  list(APPEND QEL_CPU_FEATURES ${name})
  set(QEL_FEATURE_FLAGS_${name} ${ARGN})
endmacro()
qel_cpu_feature(pclmulqdq -mpclmul)
qel_cpu_feature(sse4.1 -msse4.1)
qel_cpu_feature(bmi2 -mbmi2)
qel_cpu_feature(avx2 -mavx2)
qel_cpu_feature(avx512f -mavx512f -Wno-uninitialized)
qel_cpu_feature(avx512vl -mavx512vl)
qel_cpu_feature(avx512bw -mavx512bw)
qel_cpu_feature(avx512vbmi -mavx512vbmi)
qel_cpu_feature(vpclmulqdq -mvpclmulqdq)
qel_cpu_feature(gfni -mgfni)
qel_cpu_feature(pmull -march=armv8-a+crypto)
qel_cpu_feature(dit)

# qel_feature_flags(OUT feature...): the compiler flags of the features, in
# their order; an unknown name stops the configuration.
function(qel_feature_flags out)
  set(flags "")
  foreach(feature IN LISTS ARGN)
    if(NOT "${feature}" IN_LIST QEL_CPU_FEATURES)
      list(JOIN QEL_CPU_FEATURES " " known)
      message(FATAL_ERROR "unknown CPU feature \"${feature}\" (known: ${known})")
    endif()
    list(APPEND flags ${QEL_FEATURE_FLAGS_${feature}})
  endforeach()
  list(REMOVE_DUPLICATES flags)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

# qel_engine(NAME [FEATURES feature...] SOURCES file...): an engine, its
# sources compiled with its features' flags as an object library whose
# objects go into qel_core. NAME is the row's name with '_' for '-'
# (clmul_avx2_ct for "clmul-avx2-ct"); the sources define the engine's
# descriptor k<Name> (kClmulAvx2Ct), which a compile-time check holds to
# this call's name and features. The CPU probe decides at run time whether
# the engine may run.
function(qel_engine name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FEATURES;SOURCES")
  qel_feature_flags(flags ${arg_FEATURES})
  set(target qel_engine_${name})
  add_library(${target} OBJECT ${arg_SOURCES})
  target_include_directories(${target} PRIVATE ${qel_core_private_includes})
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:qel_core,INTERFACE_COMPILE_DEFINITIONS>)
  string(REPLACE "_" "-" row ${name})
  list(JOIN arg_FEATURES " " feature_text)
  target_compile_definitions(${target} PRIVATE
    QEL_ENGINE_NAME="${row}" QEL_ENGINE_FEATURES="${feature_text}")
  target_compile_options(${target} PRIVATE ${qel_core_options} ${flags})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_sources(qel_core PRIVATE $<TARGET_OBJECTS:${target}>)
  # k + the name's words capitalised: the descriptor the table lists.
  string(REPLACE "_" ";" words ${name})
  set(symbol k)
  foreach(word IN LISTS words)
    string(SUBSTRING ${word} 0 1 first)
    string(SUBSTRING ${word} 1 -1 rest)
    string(TOUPPER ${first} first)
    string(APPEND symbol ${first}${rest})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QEL_ENGINE_DESCRIPTORS ${symbol})
  set_property(GLOBAL APPEND PROPERTY QEL_COMPILED_ENGINES ${row})
  set_property(GLOBAL PROPERTY QEL_ENGINE_FEATURES_${name} ${arg_FEATURES})
endfunction()

# qel_compile_like_engine(ENGINE file...): test and probe sources that use an
# engine's instruction sets, compiled with the same features' flags.
function(qel_compile_like_engine engine)
  get_property(known GLOBAL PROPERTY QEL_ENGINE_FEATURES_${engine} SET)
  if(NOT known)
    message(FATAL_ERROR "qel_compile_like_engine: no engine \"${engine}\" in this build")
  endif()
  get_property(features GLOBAL PROPERTY QEL_ENGINE_FEATURES_${engine})
  qel_feature_flags(flags ${features})
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${flags})
endfunction()
