# Installs the locked npm packages when web/node_modules is missing or older
# than package-lock.json (the same rule as scripts/install-deps.sh), then
# applies our patches of them (web/patches/), which an install made by other
# means may lack. Run with -DNPM=<npm> -DNODE=<node> -DWEB_DIR=<web folder>.
set(installed ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "Installing the web front end's npm packages")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                  WORKING_DIRECTORY ${WEB_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${NODE} ${WEB_DIR}/patches/apply.mjs
                WORKING_DIRECTORY ${WEB_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
