# Copies the engine data root SOURCE into DESTINATION: every file but the build's own scripts, each
# only when it differs, the marker that makes DESTINATION a data root included. Files that only
# DESTINATION holds are left alone: build steps may write their products straight into it.
file(GLOB_RECURSE wanted RELATIVE ${SOURCE} LIST_DIRECTORIES false ${SOURCE}/*)
list(FILTER wanted EXCLUDE REGEX "(^|/)CMakeLists\\.txt$|\\.cmake$")
foreach(file ${wanted})
  get_filename_component(folder ${DESTINATION}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${SOURCE}/${file} ${DESTINATION}/${file} ONLY_IF_DIFFERENT)
endforeach()
