@Date  @FromName (@FromAddr) to @ToName (@ToAddr): @Subject, @MsgAttachSize bytes
