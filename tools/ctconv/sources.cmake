# ctconv's sources but main, shared by the program and its in-process fuzz
# target (which builds them with the fuzzer's flags).
set(CTCONV_SOURCES
  args.cpp
  status.cpp
  formats.cpp
  samples.cpp
  row_swap.cpp
  input_limits.cpp
  input_file.cpp
  ct_input.cpp
  ct_header.cpp
  ordered_workers.cpp
  png_deflate.cpp
  png_io.cpp
  tiff_strips.cpp
  tiff_io.cpp
  pnm_io.cpp
  profile_file.cpp
  embedded_profile.cpp
  intents.cpp
  kinds.cpp
  tiff_cmyk.cpp
  profile_info.cpp
  profiles.cpp
  progress.cpp
  atomic_output.cpp
  convert.cpp
  batch.cpp
  batch_posix.cpp
  info.cpp
  run.cpp)
list(TRANSFORM CTCONV_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
