<?xml version="1.0" encoding="UTF-8"?>
<tileset version="1.0" name="Bricks" tilewidth="32" tileheight="32">
 <image source="../../../../assets/textures/wall_brick.png"/>
 <tile id="1">
  <properties>
   <property name="dravel" value="WALL"/>
  </properties>
 </tile>
</tileset>
