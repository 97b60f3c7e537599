# Builds the page with Vite into the build tree. Without a front-end project a
# one-line placeholder page is embedded instead; with one, a failed or missing
# bundle fails the build.
set(QUORVEL_FRONTEND_TARGET "")
set(frontend_dir ${CMAKE_SOURCE_DIR}/frontend)
set(frontend_out ${CMAKE_BINARY_DIR}/frontend-dist)
option(QUORVEL_PAGE "Build and embed the page (off: a placeholder page)" ON)
if(QUORVEL_PAGE AND EXISTS ${frontend_dir}/package.json)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
    ${frontend_dir}/src/* ${frontend_dir}/index.html ${frontend_dir}/package.json
    ${frontend_dir}/package-lock.json ${frontend_dir}/vite.config.* ${frontend_dir}/tsconfig*.json
    ${frontend_dir}/csp.txt)
  # The page's build checks that it makes exactly these files.
  set(frontend_files index.html assets/index.js assets/index.css assets/reader.js assets/preview.js)
  list(TRANSFORM frontend_files PREPEND ${frontend_out}/ OUTPUT_VARIABLE frontend_outputs)
  add_custom_command(
    OUTPUT ${frontend_outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${frontend_out}
    COMMAND ${NPM} run --silent build -- --outDir ${frontend_out} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_outputs}
    WORKING_DIRECTORY ${frontend_dir}
    DEPENDS ${frontend_inputs}
    COMMENT "Building the page"
    VERBATIM)
  add_custom_target(quorvel_frontend DEPENDS ${frontend_outputs})
  set(QUORVEL_FRONTEND_TARGET quorvel_frontend)
  set(QUORVEL_FRONTEND_RESOURCES)
  foreach(file IN LISTS frontend_files)
    list(APPEND QUORVEL_FRONTEND_RESOURCES "page/${file}=${frontend_out}/${file}")
  endforeach()
  if(EXISTS ${frontend_dir}/csp.txt)
    list(APPEND QUORVEL_FRONTEND_RESOURCES "page/csp.txt=${frontend_dir}/csp.txt")
  endif()
else()
  set(placeholder ${CMAKE_BINARY_DIR}/placeholder/index.html)
  file(WRITE ${placeholder} "<!doctype html><meta charset=utf-8><title>Quorvel</title><p>Quorvel</p>\n")
  set(QUORVEL_FRONTEND_RESOURCES "page/index.html=${placeholder}")
endif()
