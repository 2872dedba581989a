# Runs the Vite build of the front end into OUT_DIR (a folder of the build tree):
# `npm ci` when node_modules is missing or older than package-lock.json, then
# `npm run build`. node_modules is shared by every build of the checkout, so its
# installation holds a lock; the output is each build's own.
set(lock ${FRONTEND_DIR}/package-lock.json)
set(marker ${FRONTEND_DIR}/node_modules/.package-lock.json)
file(LOCK ${FRONTEND_DIR}/.install.lock GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "cannot lock ${FRONTEND_DIR}/.install.lock: ${locked}")
endif()
if(NOT EXISTS ${marker} OR (EXISTS ${lock} AND ${lock} IS_NEWER_THAN ${marker}))
  if(EXISTS ${lock})
    set(install_cmd ci)
  else()
    set(install_cmd install)
  endif()
  execute_process(COMMAND ${NPM} ${install_cmd} --no-audit --no-fund
    WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ${install_cmd} failed in ${FRONTEND_DIR}")
  endif()
endif()
file(LOCK ${FRONTEND_DIR}/.install.lock RELEASE)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PB_FRONTEND_OUT_DIR=${OUT_DIR} ${NPM} run build
  WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${FRONTEND_DIR}")
endif()
if(NOT EXISTS ${OUT_DIR}/index.html)
  message(FATAL_ERROR "the front-end build left no ${OUT_DIR}/index.html")
endif()
