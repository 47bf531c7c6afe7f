# The exported library links Threads::Threads, which dependent packages must be able to find.
find_package(Threads REQUIRED)
