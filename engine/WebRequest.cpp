// implemented by the services work
