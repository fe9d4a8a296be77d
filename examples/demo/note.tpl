[Note of @Sysop: read on @Date, @MsgLines lines]

