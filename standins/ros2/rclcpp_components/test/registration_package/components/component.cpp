// Never compiled: the test only configures the package.
